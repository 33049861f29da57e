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
}

/** Asks `text`; true when the user confirmed. */
export async function confirm(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  const { title = '删除确认', danger = true, confirmText } = options
  try {
    await ElMessageBox.confirm(text, title, {
      type: 'warning',
      confirmButtonType: danger ? 'danger' : 'primary',
      ...(confirmText ? { confirmButtonText: confirmText } : {}),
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
