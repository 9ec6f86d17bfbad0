// Figures and texts of the node-graph editor.

export const CURVATURE = 0.5
export const NODE_WIDTH = 200
export const NODE_HEIGHT = 60
export const GRID = 20
export const DUPLICATE_OFFSET = 40
export const FIT_MARGIN = 50
export const ZOOM_STEP = 0.1
export const WHEEL_ZOOM_STEP = 0.02
export const ZOOM_MIN = 0.5
export const ZOOM_MAX = 1.6
export const FLOW_MS = 1000
export const HOME = 'Home'

export const MSG_NOT_A_FUNCTION = 'The listener callback must be a function, the given type is'
export const MSG_NOT_A_CONNECTION = 'not a connection'
export const MSG_MISSING_CLASSES = 'missing css classes'
export const MSG_NO_TARGET_NODE = 'target node id class not found'
export const MSG_NO_TARGET_INPUT = 'target node input class not found'
