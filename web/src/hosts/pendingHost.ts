// The host the files view opens first: set by the views that "browse files" just before they
// switch to the files view, read once when the view mounts.
let pending: string | null = null;

export function openFilesFor(hostId: string): void {
  pending = hostId;
}

export function takePendingHost(): string | null {
  const id = pending;
  pending = null;
  return id;
}
