// The history entries of a finished job, as every tab that runs jobs records
// them: one entry per produced file (a job that made none still gets one),
// with the command lines the job ran and the media facts of each file.
import { call, failure } from "./page.js";

let counter = 0;

// The media facts kept with an entry: the detail of get_output_specs, or
// nothing when the file cannot be described.
export function outputDetail(path) {
  if (!path) return Promise.resolve(null);
  return call("get_output_specs", path).then((r) => (r && r.ok && r.detail ? r.detail : null), () => null);
}

// job: {type, input, title, outputs, success, cancelled, error, started,
// command (the job's own text, kept when the run commands cannot be read)}.
// Resolves to the first error of add_to_history, or "".
export function recordJob(job) {
  const started = job.started instanceof Date ? job.started : new Date();
  return call("get_last_run_commands").then((r) => {
    const commands = r && r.ok && Array.isArray(r.commands) ? r.commands : job.command ? [job.command] : [];
    const outputs = job.outputs && job.outputs.length ? job.outputs : [""];
    let chain = Promise.resolve("");
    for (const output of outputs) {
      chain = chain.then((firstError) => outputDetail(job.success ? output : "").then((detail) => {
        const entry = {
          id: started.getTime() + "-" + (++counter),
          date: started.toISOString(),
          type: job.type,
          origin: "app",
          input: job.input,
          title: output ? output.split("/").pop() : job.title,
          output,
          success: Boolean(job.success),
          cancelled: Boolean(job.cancelled),
          error: job.success || job.cancelled ? "" : job.error || "",
          command: commands,
        };
        if (detail) entry.detail = detail;
        return call("add_to_history", entry).then((res) => firstError || failure(res) || "");
      }));
    }
    return chain;
  });
}
