// The desktop window defines window.hearthwell before the page's scripts run. In an ordinary
// browser it is missing and every call here quietly does nothing.

export interface HearthwellBridge {
  GetApiBase(): Promise<string>
  GetAppInfo(): Promise<Record<string, string>>
  OpenDataDir(path: string): Promise<void>
  WindowMinimise(): Promise<void>
  WindowToggleMaximise(): Promise<void>
  Quit(): Promise<void>
  /** The font family names the machine has, where the window lists them. */
  FontFamilies: readonly string[]
}

declare global {
  interface Window {
    hearthwell?: Partial<HearthwellBridge>
  }
}

export function getBridge(): Partial<HearthwellBridge> | undefined {
  return typeof window === 'undefined' ? undefined : window.hearthwell
}

export function inDesktopWindow(): boolean {
  return !!getBridge()
}

type WindowAction = 'WindowMinimise' | 'WindowToggleMaximise' | 'Quit'

/** Runs one of the window's own functions when the page is shown in the desktop window. */
export function windowAction(action: WindowAction): void {
  const b = getBridge()
  const fn = b?.[action]
  if (typeof fn !== 'function') return
  Promise.resolve()
    .then(() => fn.call(b))
    .catch(() => undefined)
}
