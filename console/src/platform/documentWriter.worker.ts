// Writes the console's large documents (the profile store) to IndexedDB away from the page's
// thread, so putting several megabytes together and storing them never holds up typing.
import { createDocumentWriterCore, type DocumentWriteRequest } from './documentWriterCore'

interface WorkerScope {
  onmessage: ((event: MessageEvent<DocumentWriteRequest>) => void) | null
  postMessage(message: unknown): void
}

const scope = self as unknown as WorkerScope
const core = createDocumentWriterCore(indexedDB)

scope.onmessage = (event) => {
  void core.handle(event.data).then((reply) => scope.postMessage(reply))
}
