// SPDX-License-Identifier: AGPL-3.0-or-later
// The desktop application's colours (src/tarnfold/palette.h).
export const PALETTE = {
  bg: "#F5F5F7",
  surface: "#FFFFFF",
  text: "#1D1D1F",
  muted: "#6E6E73",
  accent: "#2F80ED",
  accentHover: "#256FCF",
  accentPressed: "#1C5BB8",
  selection: "#D6E8FC",
  border: "#E5E5EA",
  danger: "#DC2626",
  track: "#E8E8ED",
} as const;
