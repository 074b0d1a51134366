import { Archive, File, FileText, Film, Folder, Image, Music } from "lucide-react";
import { fileKindOf, type DriveExplorerItem, type FileKind } from "./explorerItems";

const ICONS: Record<FileKind, { Icon: typeof File; color: string }> = {
  folder: { Icon: Folder, color: "#38bdf8" },
  image: { Icon: Image, color: "#06b6d4" },
  video: { Icon: Film, color: "#a855f7" },
  audio: { Icon: Music, color: "#ec4899" },
  archive: { Icon: Archive, color: "#f59e0b" },
  document: { Icon: FileText, color: "#10b981" },
  other: { Icon: File, color: "#94a3b8" },
};

export function FileTypeIcon({ item }: { item: DriveExplorerItem }) {
  const kind = fileKindOf(item);
  const { Icon, color } = ICONS[kind];
  return <Icon size={18} color={color} data-kind={kind} aria-hidden="true" />;
}
