// Toasts: short messages at the top of the window. Pages call these instead of the widget kit's
// ElMessage: the widget is loaded with the first toast, so the login page opens without it.
export type ToastKind = 'success' | 'warning' | 'info' | 'error'

let widget: Promise<typeof import('./toast-widget')> | null = null

/** Shows `message`; the same error shown again while visible is counted, not repeated. */
export function toast(kind: ToastKind, message: string): void {
  widget ??= import('./toast-widget')
  widget
    .then(({ ElMessage }) => ElMessage({ type: kind, message, grouping: kind === 'error' }))
    .catch((e: unknown) => {
      widget = null // try again with the next toast
      console.error('提示无法显示', message, e)
    })
}

export const toastSuccess = (message: string): void => toast('success', message)
export const toastWarning = (message: string): void => toast('warning', message)
export const toastInfo = (message: string): void => toast('info', message)
export const toastError = (message: string): void => toast('error', message)
