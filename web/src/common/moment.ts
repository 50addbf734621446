// A value that holds for a moment and then clears itself: "Copied" on a button, a row's flash.
// The timer is the component's, so it never fires into a view that has gone away.
import { useEffect, useState } from "react";

export function useMoment<T>(ms: number): [T | null, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    if (value === null) return;
    const timer = setTimeout(() => setValue(null), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return [value, setValue];
}
