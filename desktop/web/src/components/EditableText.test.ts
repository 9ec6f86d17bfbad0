// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { enableAutoUnmount } from '@vue/test-utils'
import EditableText from './EditableText.vue'
import { mountWith } from '@/testing/mount'

enableAutoUnmount(afterEach)

async function open(props: Record<string, unknown>) {
  const { wrapper } = await mountWith(EditableText, {}, '/modules', { props } as never)
  return wrapper
}

describe('EditableText', () => {
  it.each(['Enter', ' '])('opens on %j from the keyboard with the text copied in', async (key) => {
    const w = await open({ text: 'Kitchen' })
    await w.find('.editable-display').trigger('keydown', { key })
    expect((w.find('input').element as HTMLInputElement).value).toBe('Kitchen')
  })

  it('Enter saves the trimmed value only when it changed', async () => {
    const w = await open({ text: 'Kitchen' })
    await w.find('.editable-display').trigger('click')
    await w.find('input').setValue('  Kitchen  ')
    await w.find('input').trigger('keydown', { key: 'Enter' })
    expect(w.emitted('onSave')).toBeUndefined()
    await w.find('.editable-display').trigger('click')
    await w.find('input').setValue('  Hall ')
    await w.find('input').trigger('keydown', { key: 'Enter' })
    expect(w.emitted('onSave')).toEqual([['Hall']])
    expect(w.find('input').exists()).toBe(false)
  })

  it('Escape cancels without saving', async () => {
    const w = await open({ text: 'Kitchen' })
    await w.find('.editable-display').trigger('click')
    await w.find('input').setValue('Hall')
    await w.find('input').trigger('keydown', { key: 'Escape' })
    expect(w.emitted('onSave')).toBeUndefined()
    expect(w.find('.editable-text').text()).toBe('Kitchen')
  })

  it('in password mode shows asterisks, never copies the stored text in and keeps blanks', async () => {
    const w = await open({ text: 'secret', password: true })
    expect(w.find('.editable-text').text()).toBe('**********')
    await w.find('.editable-display').trigger('click')
    await nextTick()
    const input = w.find('input')
    expect((input.element as HTMLInputElement).value).toBe('')
    await input.setValue(' new pass ')
    await input.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('onSave')).toEqual([[' new pass ']])
    expect(w.html()).not.toContain('secret')
  })

  it('disabled does not open and shows no pencil', async () => {
    const w = await open({ text: 'Kitchen', disabled: true })
    await w.find('.editable-display').trigger('click')
    await w.find('.editable-display').trigger('keydown', { key: 'Enter' })
    expect(w.find('input').exists()).toBe(false)
    expect(w.find('svg').exists()).toBe(false)
  })
})
