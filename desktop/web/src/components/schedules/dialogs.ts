// The logic configuration dialogs blur what lies behind them.
export const BLUR = 'backdrop-filter: blur(4px)'
