// The chat store: one record per chat session (missing entries read as the initial record) and
// the slash commands and models each agent announced.
import { useRef } from "react";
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

/** The record of a chat for views: re-renders only when that record changes. A view out of sight
 *  passes `live` false and keeps what it last showed, so it doesn't render for each event of a chat
 *  nobody is looking at; it catches up the moment it is shown. */
export function useChat(id: string, live = true): ChatModel {
  return useHeld((s) => s.chats[id] ?? INITIAL_CHAT, live);
}

export function useChatMeta(id: string, live = true): ChatMeta | undefined {
  return useHeld((s) => s.meta[id], live);
}

function useHeld<T>(pick: (s: ChatStore) => T, live: boolean): T {
  const held = useRef<{ value: T } | null>(null);
  const value = useChatStore((s) => (live || !held.current ? pick(s) : held.current.value));
  held.current = { value };
  return value;
}

/** A chat's working folder, for views that need no more of its record. */
export function useChatCwd(id: string): string | null {
  return useChatStore((s) => s.chats[id]?.cwd ?? null);
}
