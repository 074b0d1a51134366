import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export function SettingsRow({
  icon: Icon,
  title,
  description,
  children,
}: {
  icon: LucideIcon;
  title: string;
  description: string;
  children: ReactNode;
}) {
  return (
    <div className="settings-row-card">
      <div className="settings-row-left">
        <div className="settings-icon-box">
          <Icon size={18} />
        </div>
        <div className="settings-row-text">
          <div className="settings-row-title">{title}</div>
          <div className="settings-row-desc" title={description}>
            {description}
          </div>
        </div>
      </div>
      <div className="settings-row-right">{children}</div>
    </div>
  );
}
