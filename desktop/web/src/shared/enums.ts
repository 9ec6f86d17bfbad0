export enum Appearance {
  Light = 'Light',
  Dark = 'Dark',
  System = 'System',
}

export enum FontSize {
  VerySmall = '10px',
  Small = '12px',
  Medium = '14px',
  Large = '16px',
  VeryLarge = '18px',
}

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
