// The breadcrumb trail from My Drive to the folder being viewed, as the user walked there.

export interface Crumb {
  id: string;
  name: string;
}

export const MY_DRIVE: Crumb = { id: "root", name: "My Drive" };

// Opening a folder already in the trail cuts back to it; any other is appended.
export function trailAfterOpening(trail: readonly Crumb[], crumb: Crumb): Crumb[] {
  const at = trail.findIndex((existing) => existing.id === crumb.id);
  return at >= 0 ? trail.slice(0, at + 1) : [...trail, crumb];
}

export function trailCutAt(trail: readonly Crumb[], position: number): Crumb[] {
  return trail.slice(0, Math.max(1, position + 1));
}

// Null when there is nothing above the current folder.
export function trailOneUp(trail: readonly Crumb[]): Crumb[] | null {
  return trail.length <= 1 ? null : trail.slice(0, -1);
}

export function lastCrumb(trail: readonly Crumb[]): Crumb {
  return trail[trail.length - 1] ?? MY_DRIVE;
}
