import { cleanup, render } from "../testing/library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LimitSelect, TOP_BAR_LIMITS, filesUnit } from "./LimitSelect";

afterEach(cleanup);

const selectValue = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!;

// Watches every write of the select's value and every change of its options.
function watchWrites(select: HTMLSelectElement) {
  const selectWrites = vi.fn();
  Object.defineProperty(select, "value", {
    configurable: true,
    get: selectValue.get,
    set(value: string) {
      selectWrites(value);
      selectValue.set!.call(this, value);
    },
  });
  const optionChanges: MutationRecord[] = [];
  const observer = new MutationObserver((records) => optionChanges.push(...records));
  observer.observe(select, { attributes: true, childList: true, subtree: true });
  return {
    selectWrites,
    optionChanges: () => [...optionChanges, ...observer.takeRecords()],
    stop: () => observer.disconnect(),
  };
}

describe("limit picker", () => {
  // 3 is a stored limit that the list does not offer: it has an option of its own.
  it.each([4, 3])("drawn again with the limit %i it shows, nothing in it is written", (limit) => {
    const picker = (value: number) => (
      <LimitSelect value={value} options={TOP_BAR_LIMITS} className="concurrency-select" unit={filesUnit} onChoose={() => {}} />
    );
    const view = render(picker(limit));
    const select = view.container.querySelector("select")!;
    expect(select.value).toBe(String(limit));
    const writes = watchWrites(select);
    view.rerender(picker(limit));
    view.rerender(picker(limit));
    expect(writes.selectWrites).not.toHaveBeenCalled();
    expect(writes.optionChanges()).toEqual([]);
    writes.stop();
    view.rerender(picker(10));
    expect(select.value).toBe("10");
  });
});
