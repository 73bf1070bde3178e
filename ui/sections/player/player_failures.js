// What the page says when the player cannot open a source: the backend's
// own sentence, and for a login wall what the user can do about it.
export function failureText(result) {
  const error = (result && result.error) || "The player could not open this source";
  if (!result || result.reason !== "login_required") return error;
  const service = result.service ? result.service[0].toUpperCase() + result.service.slice(1) : "this site";
  if (result.authTried) return `${error}. The account you are signed in with on ${service} has no access to it.`;
  if (result.listed) return `${error}. Connect ${service} in the Accounts tab, then open it again.`;
  return `${error}. Sign in to ${service} in your browser and send the link from the extension.`;
}
