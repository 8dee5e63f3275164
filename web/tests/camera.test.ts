// SPDX-License-Identifier: AGPL-3.0-or-later
// Which camera a phone films the screen with.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { preferredCamera } from "../src/app/camera.js";

const cams = (...labels: string[]) => labels.map((label, i) => ({ deviceId: `id${i}`, label }));

describe("the camera chosen first", () => {
  const cases: { label: string; cameras: ReturnType<typeof cams>; expected: string | null }[] = [
    {
      label: "an Android phone lists its lenses by number",
      cameras: cams("camera2 1, facing front", "camera2 2, facing back", "camera2 0, facing back", "camera2 3, facing back"),
      expected: "camera2 0, facing back",
    },
    {
      label: "an iPhone names its lenses",
      cameras: cams("Front Camera", "Back Ultra Wide Camera", "Back Dual Wide Camera", "Back Camera", "Back Telephoto Camera"),
      expected: "Back Camera",
    },
    {
      label: "only special lenses at the back",
      cameras: cams("Front Camera", "Back Ultra Wide Camera", "Back Telephoto Camera"),
      expected: "Back Ultra Wide Camera",
    },
    { label: "a laptop's one webcam", cameras: cams("Integrated Camera (04f2:b6dd)"), expected: "Integrated Camera (04f2:b6dd)" },
    { label: "no camera", cameras: [], expected: null },
  ];
  for (const c of cases) {
    it(c.label, () => assert.equal(preferredCamera(c.cameras)?.label ?? null, c.expected));
  }
});
