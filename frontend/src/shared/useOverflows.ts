import { useLayoutEffect, useState, type RefObject } from "react";

// Whether the element holds more than its box shows, so that it scrolls: measured before paint
// whenever `content` changes, and again when the window is resized.
export function useOverflows(ref: RefObject<HTMLElement | null>, content: unknown): boolean {
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setOverflows(element.scrollHeight > element.clientHeight);
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [ref, content]);
  return overflows;
}
