// The history entries of a finished job, as every tab that runs jobs records
// them: one entry per produced file (a job that made none still gets one),
// with the command lines the job ran, the media facts of each file, and for a
// failure its short reason with the tool's own text kept behind it.
import { call, failure } from "./page.js";
import { failureDetail, failureLine, shortReason } from "../sections/download/failure_reason.js";

let counter = 0;

// The media facts kept with an entry: the detail of get_output_specs, or
// nothing when the file cannot be described.
export function outputDetail(path) {
  if (!path) return Promise.resolve(null);
  return call("get_output_specs", path).then((r) => (r && r.ok && r.detail ? r.detail : null), () => null);
}

// Where an input comes from, as the history names it: the site's host for a
// link, "local" for files on this computer.
export function platformOf(input) {
  const first = String(input || "").split("\n")[0].trim();
  if (!/^https?:\/\//i.test(first)) return first ? "local" : "";
  try {
    return new URL(first).hostname.replace(/^www\./, "");
  } catch (e) {
    return "";
  }
}

// job: {type, input, title, outputs, success, cancelled, started,
// command (the job's own text, kept when the run commands cannot be read),
// error (the short reason, else made from the tool's text), raw (the tool's
// text of the failure, else the failure line of `lines`, the job's log),
// blocked (the site's block reason), platform, presetName, facts (the
// media facts of outputs already described, by path), ran (the answer of
// get_last_run_commands taken at the job's end; asked for now without it)}.
// Resolves to the first error of add_to_history, or "".
export function lastRunCommands() {
  return call("get_last_run_commands").then((r) => r, () => null);
}
export function recordJob(job) {
  const started = job.started instanceof Date ? job.started : new Date();
  const failed = !job.success && !job.cancelled;
  const raw = failed ? String(job.raw || failureLine(job.lines || [])) : "";
  return ("ran" in job ? Promise.resolve(job.ran) : call("get_last_run_commands")).then((r) => {
    const commands = r && r.ok && Array.isArray(r.commands) ? r.commands : job.command ? [job.command] : [];
    const outputs = job.outputs && job.outputs.length ? job.outputs : [""];
    const platform = job.platform || platformOf(job.input);
    let chain = Promise.resolve("");
    for (const output of outputs) {
      const known = job.facts && output in job.facts ? Promise.resolve(job.facts[output]) : null;
      chain = chain.then((firstError) => (known || outputDetail(job.success ? output : "")).then((detail) => {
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
          error: failed ? job.error || shortReason(raw) || "Failed" : "",
          command: commands,
        };
        if (platform) entry.platform = platform;
        if (job.presetName) entry.presetName = job.presetName;
        if (failed) entry.errorDetail = failureDetail(raw, job.blocked, commands.length);
        if (detail) entry.detail = detail;
        return call("add_to_history", entry).then((res) => firstError || failure(res) || "");
      }));
    }
    return chain;
  });
}
