// The past-chat search of the search palette belongs to the chat code, which registers it here.
export interface ChatHit {
  key: string;
  title: string;
  workspace: string;
  preview: string;
  open: () => void;
}

export interface ChatSearchResult {
  hits: ChatHit[];
  cut: boolean;
  searched: number;
}

type ChatSearcher = (query: string, workspaceId: string | null) => Promise<ChatSearchResult>;
let searcher: ChatSearcher | null = null;

export function registerChatSearch(s: ChatSearcher | null): void {
  searcher = s;
}

export function chatSearcher(): ChatSearcher | null {
  return searcher;
}
