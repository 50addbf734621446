// The chat store: one record per chat session (missing entries read as the initial record) and
// the slash commands and models each agent announced.
import { create } from "zustand";
import { INITIAL_CHAT, type ChatMeta, type ChatModel } from "./model";

interface ChatStore {
  chats: Record<string, ChatModel>;
  meta: Record<string, ChatMeta>;
}

export const useChatStore = create<ChatStore>()(() => ({ chats: {}, meta: {} }));

export function chatOf(id: string): ChatModel {
  return useChatStore.getState().chats[id] ?? INITIAL_CHAT;
}

export function hasChatRecord(id: string): boolean {
  return id in useChatStore.getState().chats;
}

/** The record of a chat for views: re-renders only when that record changes. */
export function useChat(id: string): ChatModel {
  return useChatStore((s) => s.chats[id] ?? INITIAL_CHAT);
}

export function useChatMeta(id: string): ChatMeta | undefined {
  return useChatStore((s) => s.meta[id]);
}

/** A chat's working folder, for views that need no more of its record. */
export function useChatCwd(id: string): string | null {
  return useChatStore((s) => s.chats[id]?.cwd ?? null);
}
