// Codex's errors read into what the chat shows: the kind of failure, a retry notice, and the error
// record of a turn that gave up.
import { isObj, nonBlank, num, syntheticError, type Json } from "../adapterKit";
import { rateLimitInfo, type CodexLimits } from "./rateLimits";

export const NOT_SIGNED_IN = "Not signed in to Codex · Sign in with ChatGPT to start.";

export interface ErrorFacts {
  text: string;
  category: string;
  unauthorized: boolean;
  usageLimit: boolean;
  status?: number;
}

function errorText(e: unknown): string {
  if (!isObj(e)) return "";
  return (nonBlank(e.message) ?? nonBlank(e.additionalDetails) ?? "").trim();
}

/** The kind name of `codexErrorInfo` (a plain string, or an object keyed by the kind). */
function errorInfoKind(info: unknown): string | undefined {
  if (typeof info === "string") return info;
  if (isObj(info)) return Object.keys(info)[0];
  return undefined;
}

function errorHttpStatus(info: unknown): number | undefined {
  if (!isObj(info)) return undefined;
  for (const v of Object.values(info)) {
    const status = isObj(v) ? num(v.httpStatusCode) : undefined;
    if (status !== undefined) return status;
  }
  return undefined;
}

export function classifyError(e: unknown): ErrorFacts {
  const text = errorText(e);
  const info = isObj(e) ? e.codexErrorInfo : undefined;
  const kind = errorInfoKind(info);
  const status = errorHttpStatus(info);
  const unauthorized = kind === "unauthorized" || status === 401 || text.includes("401 Unauthorized");
  const usageLimit = kind === "usageLimitExceeded";
  let category = "unknown";
  if (unauthorized) category = "authentication_failed";
  else if (kind === "serverOverloaded") category = "overloaded";
  else if (usageLimit || status === 429) category = "rate_limit";
  else if (kind === "internalServerError" || (status !== undefined && status >= 500)) category = "server_error";
  return { text, category, unauthorized, usageLimit, status };
}

/** The notice of an error Codex will retry; `retries` counts the turn's retries so far. */
export function retryRecord(facts: ErrorFacts, retries: number): Json {
  const m = /(\d+)\s*\/\s*(\d+)/.exec(facts.text);
  const msg: Json = { type: "system", subtype: "api_retry", attempt: m ? Number(m[1]) : retries };
  if (m) msg.max_retries = Number(m[2]);
  if (facts.status !== undefined) msg.error_status = facts.status;
  msg.error = facts.category;
  return msg;
}

/** The error record for an error Codex gave up on, or null when there is nothing to say. */
export function errorRecord(facts: ErrorFacts, limits: CodexLimits, nextId: () => string): Json | null {
  if (facts.unauthorized) return syntheticError(nextId(), "authentication_failed", facts.text || NOT_SIGNED_IN);
  if (facts.usageLimit) {
    const extra: Json = { api_error: "usage_limit_reached" };
    const info = rateLimitInfo(limits);
    if (info && info.status === "rejected") extra.api_error_params = { rate_limit_info: info };
    return syntheticError(nextId(), "rate_limit", facts.text || "Codex usage limit reached.", extra);
  }
  if (facts.text) return syntheticError(nextId(), facts.category, facts.text);
  return null;
}
