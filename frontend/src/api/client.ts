// The one HTTP client of the front end. Every call resolves to the `data` of the API's
// success envelope; every failure is shown once, here, as an error toast and then rejected.
import axios, { type AxiosRequestConfig, type AxiosResponse } from 'axios'
import { toastError } from '@/ui/toast'
import { authStore, TOKEN_KEY } from '@/auth/store'

export const NETWORK_ERROR = '网络异常，请稍后重试'

declare module 'axios' {
  interface AxiosRequestConfig {
    /** No toast and no 401 handling: for fire-and-forget calls such as logout. */
    silent?: boolean
  }
}

/** A failed API call: the HTTP status (0 without an answer), the API's code and message. */
export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string,
    readonly body: unknown,
  ) {
    super(message)
    this.name = 'ApiError'
  }
}

export type Params = Record<string, unknown>

/** One page of a list endpoint: the rows, the count of all matching rows and the page asked for. */
export interface Paged<Row> {
  list: Row[]
  total: number
  page: number
  page_size: number
}

export const http = axios.create({ baseURL: '/api', timeout: 30_000 })

/** Points the client at the API base URL ("http://127.0.0.1:PORT"); an empty base means same origin. */
export function setApiBase(base: string | null | undefined): void {
  http.defaults.baseURL = `${(base ?? '').replace(/\/+$/, '')}/api`
}

function isBinary(config: AxiosRequestConfig | undefined): boolean {
  return config?.responseType === 'blob' || config?.responseType === 'arraybuffer'
}

http.interceptors.request.use((config) => {
  const token = localStorage.getItem(TOKEN_KEY)
  if (token && !config.headers.has('Authorization')) {
    config.headers.set('Authorization', `Bearer ${token}`)
  }
  return config
})

// A binary request's failure body arrives as a Blob; read it as JSON when it is JSON so the
// API's own message reaches the user.
async function readBody(data: unknown): Promise<unknown> {
  let text: string | null = null
  if (typeof Blob !== 'undefined' && data instanceof Blob) text = await data.text()
  else if (data instanceof ArrayBuffer) text = new TextDecoder().decode(data)
  if (text === null) return data
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

function envelopeField(body: unknown, key: 'message' | 'code'): string {
  if (body && typeof body === 'object' && key in body) {
    const v = (body as Record<string, unknown>)[key]
    if (typeof v === 'string') return v
  }
  return ''
}

function goToLogin(): void {
  if (!window.location.href.includes('/login')) window.location.hash = '#/login'
}

http.interceptors.response.use(
  (res: AxiosResponse) => {
    if (isBinary(res.config)) return res
    const body: unknown = res.data
    if (body && typeof body === 'object' && (body as { code?: unknown }).code === 0) {
      return (body as { data?: unknown }).data as never
    }
    return body as never
  },
  async (error: unknown) => {
    if (axios.isCancel(error)) return Promise.reject(error)
    const ax = axios.isAxiosError(error) ? error : null
    const status = ax?.response?.status ?? 0
    const body = await readBody(ax?.response?.data)
    const message = envelopeField(body, 'message') || NETWORK_ERROR
    const failure = new ApiError(message, status, envelopeField(body, 'code'), body)
    if (ax?.config?.silent) return Promise.reject(failure)
    if (status === 401) {
      localStorage.removeItem(TOKEN_KEY)
      authStore.token = ''
      goToLogin()
    }
    toastError(message)
    return Promise.reject(failure)
  },
)

type Options = Omit<AxiosRequestConfig, 'url' | 'method' | 'data' | 'params'>

/** Calls of the local API; `path` is relative to "/api". */
export const apiClient = {
  get<T>(path: string, params?: Params, options?: Options): Promise<T> {
    return http.get(path, { ...options, params }) as unknown as Promise<T>
  },
  post<T>(path: string, body?: unknown, params?: Params, options?: Options): Promise<T> {
    return http.post(path, body, { ...options, params }) as unknown as Promise<T>
  },
  put<T>(path: string, body?: unknown, params?: Params, options?: Options): Promise<T> {
    return http.put(path, body, { ...options, params }) as unknown as Promise<T>
  },
  delete<T>(path: string, params?: Params, options?: Options): Promise<T> {
    return http.delete(path, { ...options, params }) as unknown as Promise<T>
  },
}

/**
 * The file name of a download: the filename*=UTF-8''NAME part of Content-Disposition,
 * percent-decoded; otherwise (or when it cannot be decoded) the fallback.
 */
export function fileNameFromDisposition(header: unknown, fallback: string): string {
  if (typeof header !== 'string') return fallback
  const m = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header)
  if (!m) return fallback
  const raw = m[1]!.trim().replace(/^"(.*)"$/, '$1')
  try {
    const name = decodeURIComponent(raw)
    return name || fallback
  } catch {
    return fallback
  }
}

/** Saves a Blob under `name` through a temporary link. */
export function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = url
  a.download = name
  a.style.display = 'none'
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(url), 3000)
}

/** Downloads `path` as a file; the session goes in the header as on every request. */
export async function downloadFile(path: string, fallbackName: string, params?: Params): Promise<void> {
  const res = (await http.get(path, { params, responseType: 'blob' })) as AxiosResponse<Blob>
  saveBlob(res.data, fileNameFromDisposition(res.headers['content-disposition'], fallbackName))
}
