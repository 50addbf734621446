// The tokens a Codex thread used: Codex reports running totals, the chat wants each turn's own sum
// and how full the context window is.
import { isObj, num, type Json } from "../adapterKit";

interface Usage {
  inputTokens: number;
  cachedInputTokens: number;
  outputTokens: number;
  totalTokens: number;
}

const ZERO_USAGE: Usage = { inputTokens: 0, cachedInputTokens: 0, outputTokens: 0, totalTokens: 0 };

function readUsage(v: Json): Usage {
  return {
    inputTokens: num(v.inputTokens) ?? 0,
    cachedInputTokens: num(v.cachedInputTokens) ?? 0,
    outputTokens: num(v.outputTokens) ?? 0,
    totalTokens: num(v.totalTokens) ?? 0,
  };
}

export class CodexUsage {
  private total: Usage | null = null;
  private last: Usage | null = null;
  private turn: Usage = ZERO_USAGE;
  private contextWindow: number | null = null;

  startTurn(): void {
    this.turn = ZERO_USAGE;
  }

  /**
   * Takes in a `thread/tokenUsage/updated`; a running turn adds what it grew by to its sum.
   * Answers the output tokens the turn grew by, or 0.
   */
  update(t: Json, inTurn: boolean): number {
    if (!isObj(t.total) || !isObj(t.last)) return 0;
    const total = readUsage(t.total);
    const last = readUsage(t.last);
    const window = num(t.modelContextWindow);
    if (window !== undefined) this.contextWindow = window;
    const prev = this.total;
    const inc: Usage = prev
      ? {
          inputTokens: Math.max(0, total.inputTokens - prev.inputTokens),
          cachedInputTokens: Math.max(0, total.cachedInputTokens - prev.cachedInputTokens),
          outputTokens: Math.max(0, total.outputTokens - prev.outputTokens),
          totalTokens: Math.max(0, total.totalTokens - prev.totalTokens),
        }
      : last;
    this.total = total;
    this.last = last;
    if (!inTurn) return 0;
    const s = this.turn;
    this.turn = {
      inputTokens: s.inputTokens + inc.inputTokens,
      cachedInputTokens: s.cachedInputTokens + inc.cachedInputTokens,
      outputTokens: s.outputTokens + inc.outputTokens,
      totalTokens: s.totalTokens + inc.totalTokens,
    };
    return inc.outputTokens;
  }

  /** The answer to the page's `get_context_usage`, or null before Codex reported it. */
  contextAnswer(): Json | null {
    if (!this.last || !this.contextWindow) return null;
    const u = this.last;
    const total = u.totalTokens || u.inputTokens + u.outputTokens;
    return {
      totalTokens: total,
      maxTokens: this.contextWindow,
      percentage: Math.min(100, Math.round((total / this.contextWindow) * 100)),
    };
  }

  /** The turn's sum as a result record's `usage`. */
  turnRecord(): Json {
    const u = this.turn;
    return {
      input_tokens: u.inputTokens - u.cachedInputTokens,
      output_tokens: u.outputTokens,
      cache_read_input_tokens: u.cachedInputTokens,
      cache_creation_input_tokens: 0,
    };
  }
}

