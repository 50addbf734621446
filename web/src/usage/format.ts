// Labels and number formats shared by the usage views.

export const VENDOR_HOST = "claude.ai";

const PLANS: Record<string, string> = { max: "Max", max_5x: "Max 5×", max_20x: "Max 20×", pro: "Pro", team: "Team" };

export function planLabel(plan: string | null | undefined): string {
  if (!plan) return "";
  return PLANS[plan.toLowerCase()] ?? plan;
}

export function methodLabel(method: string | null | undefined): string {
  if (!method) return "Signed in";
  if (method === "api_key") return "API key";
  if (method === "oauth_token") return "OAuth token";
  if (method === "claude.ai") return "Claude account";
  return method.replace(/_/g, " ");
}

const WINDOW_NAMES: Record<string, [string, string]> = {
  five_hour: ["5-hour limit", "5h"],
  seven_day: ["weekly limit", "Week"],
  seven_day_opus: ["weekly Opus limit", "Opus wk"],
  seven_day_sonnet: ["weekly Sonnet limit", "Sonnet wk"],
  overage: ["extra usage limit", "Extra"],
};

export function windowName(window: string | null | undefined, model?: string): { long: string; short: string } {
  if (!window) return { long: "usage limit", short: "Limit" };
  if (window === "seven_day_overage_included") return { long: model ? `weekly ${model} limit` : "weekly model limit", short: "Limit" };
  if (window.startsWith("model:")) {
    const name = window.slice(6);
    return { long: `weekly ${name} limit`, short: `${name} wk` };
  }
  const [long, short] = WINDOW_NAMES[window] ?? ["usage limit", "Limit"];
  return { long, short };
}

export function money(amount: number): string {
  return amount >= 100 ? `$${Math.round(amount)}` : `$${amount.toFixed(2)}`;
}

export function tokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${Math.round(n / 1_000)}k`;
  return String(n);
}

export function duration(minutes: number): string {
  const m = Math.round(minutes);
  if (m < 60) return `${m}m`;
  if (m >= 48 * 60) return `${Math.round(m / 1440)}d`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest ? `${h}h ${rest}m` : `${h}h`;
}

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function clock(atMs: number, nowMs: number): string {
  const at = new Date(atMs);
  const now = new Date(nowMs);
  const time = at.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  if (sameDay(at, now)) return time;
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (sameDay(at, tomorrow)) return `tomorrow ${time}`;
  return `${at.toLocaleDateString(undefined, { weekday: "short" })} ${time}`;
}

export function age(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 5) return "just now";
  if (s < 90) return `${s}s ago`;
  if (s < 5400) return `${Math.round(s / 60)}m ago`;
  return `${Math.round(s / 3600)}h ago`;
}
