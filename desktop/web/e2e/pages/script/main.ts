// The script viewer alone, editable, between two buttons, on a fake backend.
// "?scheme=dark" shows it in dark appearance; automation switches the
// appearance and reads what the viewer sent, and which Control keys it took,
// through `__scriptPage`.
import { createApp, defineComponent, h, ref } from 'vue'
import '@/styles/main.css'
import { createFakeTransport, installBridge } from '@/bridge'
import ScriptViewer from '@/components/script/ScriptViewer.vue'
import { darkFlag } from '@/shared/theme'

const SAMPLE = [
  '// Turns the light on when the door opens',
  'fn on_change(door) {',
  '    if door == 1 and config::enabled {',
  '        output::light = true',
  '        std::log("door \\"front\\" open", 0x1F, 1.5)',
  '    } else {',
  '        var::x = state::count + 2',
  '    }',
  '    /* not a comment */',
  '    return """raw',
  'text""" ',
  '}',
  'let broken = "unclosed',
].join('\n')

installBridge(createFakeTransport({}))
darkFlag.value = new URLSearchParams(location.search).get('scheme') === 'dark'

const sent = ref<string[]>([])
const App = defineComponent(
  () => () =>
    h(
      'main',
      { style: 'display:flex;flex-direction:column;gap:8px;padding:16px;height:100vh;box-sizing:border-box' },
      [
        h('button', { id: 'before' }, 'before'),
        h('div', { style: 'flex:1;min-height:0;border:1px solid #888' }, [
          h(ScriptViewer, {
            code: SAMPLE,
            readOnly: false,
            ariaLabel: 'Script',
            'onUpdate:code': (text: string) => sent.value.push(text),
          }),
        ]),
        h('button', { id: 'after' }, 'after'),
      ],
    ),
)

createApp(App).mount('#app')

// Added after the viewer's own listener, so it sees whether that one took the key.
const keys: [string, boolean][] = []
window.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey) keys.push([e.key, e.defaultPrevented])
})

Object.assign(globalThis, {
  __scriptPage: {
    setDark: (dark: boolean) => {
      darkFlag.value = dark
    },
    sent: () => sent.value,
    keys: () => keys,
  },
})
