// The page's fetch for every caller that is handed one. Called through a closure, so that a caller
// holding it as a plain function never invokes it without its window ("Illegal invocation").
export const pageFetch: typeof fetch = (input, init) => fetch(input, init)
