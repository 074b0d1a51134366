import type { KeyboardEvent } from "react";

// The props that make an element other than a <button> one for the keyboard as well as the
// mouse: it takes the focus and answers Enter and Space with its click, as a real button does.
// Without `onPress` it is a disabled button, out of the Tab order.
export function pressable(onPress: (() => void) | undefined) {
  return {
    role: "button",
    tabIndex: onPress ? 0 : -1,
    "aria-disabled": onPress ? undefined : true,
    onClick: onPress,
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (!onPress || event.target !== event.currentTarget) return;
      if (event.key !== "Enter" && event.key !== " ") return;
      // Space would also scroll the page.
      event.preventDefault();
      event.currentTarget.click();
    },
  } as const;
}
