export enum ErrorDialogIcon {
  Face = 0,
  Stop = 1,
}

export enum AccentColor {
  Orange = 'orange',
  Pink = 'pink',
  Indigo = 'indigo',
  Violet = 'violet',
  Sky = 'sky',
  Emerald = 'emerald',
  Fuchsia = 'fuchsia',
}

export enum SurfaceColor {
  Slate = 'slate',
  Gray = 'gray',
  Zinc = 'zinc',
  Neutral = 'neutral',
  Stone = 'stone',
  Navy = 'navy',
}
