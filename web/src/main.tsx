import { createRoot } from "react-dom/client";
import "./fonts.css";

function App() {
  return <main className="app">Caldrow</main>;
}

createRoot(document.getElementById("root")!).render(<App />);
