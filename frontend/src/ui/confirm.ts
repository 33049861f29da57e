// Confirmations before an action. Destructive actions (delete, remove, discard) get the danger
// style: a red confirm button.
//
//   await confirmThen(`确认删除联系人 ${c.name}？`, async () => {
//     await eldersApi.removeContact(c.id)
//     await drawer.reload()
//   })
import 'element-plus/es/components/message-box/style/css'
import { ElMessageBox } from 'element-plus'

export interface ConfirmOptions {
  /** The box's title; "删除确认" unless given. */
  title?: string
  /** Red confirm button for destructive actions (the default); false for a plain question. */
  danger?: boolean
  confirmText?: string
  cancelText?: string
  /** The box's icon: "warning" (the default), or "info" for a question about a routine step. */
  kind?: 'warning' | 'info'
}

/** Asks `text`; true when the user confirmed. */
export async function confirm(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  const { title = '删除确认', danger = true, confirmText, cancelText, kind = 'warning' } = options
  try {
    await ElMessageBox.confirm(text, title, {
      type: kind,
      confirmButtonType: danger ? 'danger' : 'primary',
      ...(confirmText ? { confirmButtonText: confirmText } : {}),
      ...(cancelText ? { cancelButtonText: cancelText } : {}),
    })
    return true
  } catch {
    return false
  }
}

/**
 * Asks `text` and runs `action` when confirmed. Resolves true when the action ran through; a
 * failed request (already shown by the API client) resolves false.
 */
export async function confirmThen(
  text: string,
  action: () => Promise<unknown> | unknown,
  options?: ConfirmOptions,
): Promise<boolean> {
  if (!(await confirm(text, options))) return false
  try {
    await action()
    return true
  } catch {
    return false
  }
}

/**
 * Asks for a text in a box titled `title`; confirming is refused with `required` until the text
 * has a character that is not blank. Resolves to the text as typed, or null when cancelled.
 */
export async function promptText(text: string, title: string, required: string): Promise<string | null> {
  try {
    const { value } = await ElMessageBox.prompt(text, title, {
      inputValidator: (v: string) => (v && v.trim() ? true : required),
      inputErrorMessage: required,
    })
    return value
  } catch {
    return null
  }
}
