import { useEffect } from "react";
import { Header } from "./components/Header";
import { StatusLine } from "./components/StatusLine";
import { initialTheme } from "./theme";

export function App() {
  useEffect(() => {
    document.documentElement.dataset.theme = initialTheme();
  }, []);

  return (
    <div className="app-frame">
      <Header />
      <main className="page-body">
        <StatusLine />
      </main>
    </div>
  );
}
