// The logic configuration dialogs blur what lies behind them. One object for
// every render: a new one each time makes the dialog rebuild its parts.
export const BLUR_MASK = { mask: { style: 'backdrop-filter: blur(4px)' } }
