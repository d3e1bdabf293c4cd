import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

// The main stylesheet's rule for `selector`, its declarations as written.
function rule(css: string, selector: string): string {
  const at = css.indexOf(`\n${selector} {`);
  if (at < 0) throw new Error(`no rule for ${selector}`);
  return css.slice(css.indexOf("{", at) + 1, css.indexOf("}", at));
}

// The blur radius of each shadow of a box-shadow value (0 where none is given).
function blurRadii(value: string): number[] {
  const shadows = value.split(/,(?![^(]*\))/);
  return shadows.map((shadow) => {
    const lengths = shadow
      .replace(/rgba?\([^)]*\)|var\([^)]*\)|#[0-9a-f]+|inset/gi, " ")
      .trim()
      .split(/\s+/)
      .filter((token) => /^-?[\d.]+(px)?$/.test(token));
    return lengths.length >= 3 ? parseFloat(lengths[2]) : 0;
  });
}

describe("the boxed lists of every page", () => {
  const css = readFileSync(new URL("./style.css", import.meta.url), "utf8");

  it("reads the blur of a shadow", () => {
    expect(blurRadii("0 0 0 1px var(--border), 0 1px 3px rgba(0,0,0,.08)")).toEqual([0, 3]);
    expect(blurRadii("inset 0 -1px 0 var(--border)")).toEqual([0]);
  });

  it("have shadows without blur, which the CPU painter draws at once", () => {
    const declaration = /box-shadow:\s*([^;]+)/.exec(rule(css, ".rows"));
    expect(declaration).not.toBeNull();
    expect(blurRadii(declaration![1]).every((radius) => radius === 0)).toBe(true);
  });
});
