import type { DriveExplorerItem } from "./explorerItems";
import { ExplorerRow } from "./ExplorerRow";
import type { ExplorerActions } from "./useExplorerActions";

export function ExplorerTable({
  rows,
  actions,
}: {
  rows: DriveExplorerItem[];
  actions: ExplorerActions;
}) {
  return (
    <div className="explorer-table-container">
      <table className="explorer-table">
        <thead>
          <tr>
            <th>Name</th>
            <th style={{ width: 120 }}>Size</th>
            <th className="col-modified" style={{ width: 140 }}>
              Modified
            </th>
            <th style={{ width: 170, textAlign: "right" }}>Actions</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((item) => (
            <ExplorerRow key={item.id} item={item} actions={actions} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
