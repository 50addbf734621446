// Paths shown to the user: the home prefix becomes "~".

let homePrefix: string | null = null;

export function setHomeDir(home: string | null): void {
  homePrefix = home ? home.replace(/\/+$/, "") : null;
}

export function homeDir(): string | null {
  return homePrefix;
}

export function tildify(path: string): string {
  if (homePrefix && (path === homePrefix || path.startsWith(homePrefix + "/"))) {
    return "~" + path.slice(homePrefix.length);
  }
  // Without a known home, the usual Linux and macOS home roots are shortened.
  const m = /^\/(?:home|Users)\/[^/]+(?=\/|$)/.exec(path);
  return m ? "~" + path.slice(m[0].length) : path;
}

export function isBareHome(path: string): boolean {
  if (homePrefix && path === homePrefix) return true;
  return /^\/(?:home|Users)\/[^/]+$/.test(path);
}

export function lastSegment(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const i = trimmed.lastIndexOf("/");
  return i >= 0 ? trimmed.slice(i + 1) : trimmed;
}
