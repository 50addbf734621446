import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// `waitFor` and `findBy…` poll for their condition; on a loaded two-core machine the page's idle
// work can take longer than the library's 1 s. The ceiling only ends a wait that never comes true.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => cleanup());
