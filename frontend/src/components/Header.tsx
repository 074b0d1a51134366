export function Header() {
  return (
    <header className="top-bar">
      <img className="brand-image" src="/vantoria-icon.png" alt="" width={36} height={36} />
      <div className="brand-text">
        <h1 className="brand-name">Vantoria</h1>
        <p className="brand-tagline">Drive Download/Upload</p>
      </div>
    </header>
  );
}
