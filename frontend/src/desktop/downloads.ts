// The desktop window saves a download (an export) without asking and then tells the page where the
// file went, with a "hearthwell-download" event on window (see src/desktop/window.h); the notice shows
// it. In an ordinary browser the event never comes: the browser shows its own downloads.

export interface DownloadDetail {
  ok: boolean
  name: string // the file's name in its folder
  folder: string // absolute
  shown: string // where it went, as the user reads it: "下载/hearthwell-elders.csv"
  error: string // why it failed, when !ok
}

function asDetail(value: unknown): DownloadDetail | null {
  if (typeof value !== 'object' || value === null) return null
  const d = value as Record<string, unknown>
  const text = (k: string) => (typeof d[k] === 'string' ? (d[k] as string) : '')
  return { ok: d.ok === true, name: text('name'), folder: text('folder'), shown: text('shown'), error: text('error') }
}

/** Listens for the window's download events; returns the way to stop. */
export function listenForDownloads(target: Window = window): () => void {
  const onDownload = (e: Event) => {
    const d = asDetail((e as CustomEvent<unknown>).detail)
    if (!d) return
    import('./downloadNotice').then(
      ({ showDownload }) => showDownload(d),
      () => undefined,
    )
  }
  target.addEventListener('hearthwell-download', onDownload)
  return () => target.removeEventListener('hearthwell-download', onDownload)
}

if (typeof window !== 'undefined') listenForDownloads()
