// A plain text GET that bypasses every cache, for files the host serves (the base library).

export interface FetchedText {
  status: number
  text: string
}

export async function fetchText(url: string): Promise<FetchedText> {
  const response = await fetch(url, { cache: 'no-store' })
  return { status: response.status, text: await response.text() }
}
