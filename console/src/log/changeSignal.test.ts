import { describe, expect, it } from 'vitest'
import { createChangeSignal } from './changeSignal'

describe('change signal', () => {
  it('counts every change and tells each listener until it unsubscribes', () => {
    const signal = createChangeSignal()
    const seen: string[] = []
    const stopA = signal.subscribe(() => seen.push(`a${signal.version}`))
    signal.subscribe(() => seen.push(`b${signal.version}`))
    signal.changed()
    stopA()
    signal.changed()
    expect(seen).toEqual(['a1', 'b1', 'b2'])
    expect(signal.version).toBe(2)
  })

  it('tells the listeners of the moment: one added or removed while told waits for the next change', () => {
    const signal = createChangeSignal()
    const seen: string[] = []
    let stopLate: () => void = () => undefined
    const stopFirst = signal.subscribe(() => {
      seen.push('first')
      stopFirst()
      stopLate = signal.subscribe(() => seen.push('late'))
    })
    signal.changed()
    signal.changed()
    stopLate()
    signal.changed()
    expect(seen).toEqual(['first', 'late'])
  })

  it('tells no one after clear, and still counts', () => {
    const signal = createChangeSignal()
    let told = 0
    signal.subscribe(() => told++)
    signal.clear()
    signal.changed()
    expect(told).toBe(0)
    expect(signal.version).toBe(1)
  })
})
