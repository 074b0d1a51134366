// An explorer row as the back end sends it, and how each of its cells reads.
import { formatBytes } from "../shared/format";

export interface DriveExplorerItem {
  id: string;
  name: string;
  mime_type?: string | null;
  is_folder: boolean;
  size?: number | null;
  modified_time?: string | null;
  web_view_link?: string | null;
}

export interface DriveExplorerListing {
  items: DriveExplorerItem[];
  current_folder_id: string;
  next_page_token?: string | null;
}

export type FileKind = "folder" | "image" | "video" | "audio" | "archive" | "document" | "other";

const KIND_RULES: { kind: FileKind; mime: string[]; extensions: string[] }[] = [
  { kind: "image", mime: ["image"], extensions: ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"] },
  { kind: "video", mime: ["video"], extensions: ["mp4", "mkv", "avi", "mov", "wmv", "webm"] },
  { kind: "audio", mime: ["audio"], extensions: ["mp3", "wav", "flac", "aac", "ogg", "m4a"] },
  {
    kind: "archive",
    mime: ["zip", "tar", "compressed"],
    extensions: ["zip", "rar", "7z", "tar", "gz", "bz2"],
  },
  {
    kind: "document",
    mime: ["pdf", "document", "text"],
    extensions: ["pdf", "doc", "docx", "txt", "md", "csv", "xls", "xlsx"],
  },
];

export function fileKindOf(item: Pick<DriveExplorerItem, "is_folder" | "mime_type" | "name">) {
  if (item.is_folder) return "folder";
  const mime = (item.mime_type ?? "").toLowerCase();
  const name = (item.name ?? "").toLowerCase();
  const rule = KIND_RULES.find(
    ({ mime: marks, extensions }) =>
      marks.some((mark) => mime.includes(mark)) ||
      extensions.some((extension) => name.endsWith(`.${extension}`)),
  );
  return rule?.kind ?? "other";
}

export function sizeCell(item: Pick<DriveExplorerItem, "is_folder" | "size">): string {
  if (item.is_folder) return "Folder";
  return typeof item.size === "number" ? formatBytes(item.size) : "—";
}

// One formatter per locale: each toLocaleDateString builds one of its own, which a scroll through a
// long folder would pay for every row it draws.
const dateFormats = new Map<string | undefined, Intl.DateTimeFormat>();

export function modifiedCell(modified: string | null | undefined, locale?: string): string {
  if (!modified) return "—";
  const date = new Date(modified);
  if (Number.isNaN(date.getTime())) return "—";
  let format = dateFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric" });
    dateFormats.set(locale, format);
  }
  return format.format(date);
}

// Only an https address is offered as a link; anything else from the Drive is left out.
export function safeWebLink(link: string | null | undefined): string | null {
  if (!link) return null;
  try {
    return new URL(link).protocol === "https:" ? link : null;
  } catch {
    return null;
  }
}
