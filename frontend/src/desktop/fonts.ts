// The theme's font lists name the faces of every system (Microsoft YaHei, PingFang SC, …) ahead of
// the Linux ones. In the desktop window on Linux each face a machine lacks costs the page a failed
// system font lookup for every size and weight it draws: on the login screen those lookups were
// most of the first layout (about 100 ms). The window hands over the families the machine has; the
// lists keep their order and lose only the faces that could never have drawn anything.

const LISTS = ['--hw-font', '--hw-mono']
const GENERIC = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'ui-monospace'])

function unquoted(family: string): string {
  return family.replace(/^(['"])(.*)\1$/, '$2').toLowerCase()
}

/** The list without the system faces missing from `installed`; generic and page-defined faces stay. */
export function narrowedList(list: string, installed: ReadonlySet<string>, ownFaces: ReadonlySet<string>): string {
  const faces = list
    .split(',')
    .map((f) => f.trim())
    .filter(Boolean)
  const kept = faces.filter((f) => {
    const name = unquoted(f)
    return GENERIC.has(name) || ownFaces.has(name) || installed.has(name)
  })
  // A list left without a face of the machine's own would fall back to the engine's default face:
  // keep it as it was.
  return kept.some((f) => installed.has(unquoted(f))) ? kept.join(', ') : list.trim()
}

/** Narrows the theme's font lists on `root` to the machine's faces; nothing without the list of them. */
export function narrowFontLists(families: readonly string[] | undefined, root = document.documentElement): void {
  if (!Array.isArray(families) || !families.length) return
  const installed = new Set(families.filter((f) => typeof f === 'string').map((f) => f.toLowerCase()))
  const ownFaces = new Set<string>()
  document.fonts.forEach((f) => ownFaces.add(unquoted(f.family)))
  const style = getComputedStyle(root)
  for (const name of LISTS) {
    const list = style.getPropertyValue(name)
    const narrowed = narrowedList(list, installed, ownFaces)
    if (list && narrowed !== list.trim()) root.style.setProperty(name, narrowed)
  }
}
