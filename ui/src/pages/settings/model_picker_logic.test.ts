import { describe, expect, it } from "vitest";
import { pickerOptions } from "./model_picker_logic";

describe("the model list's choices", () => {
  it.each([
    [["a", "b"], "b", [["a", "a"], ["b", "b"]]],
    [["a", "b"], "", [["", "Choose a model"], ["a", "a"], ["b", "b"]]],
    [["a", "b"], "my-own", [["my-own", "my-own (typed)"], ["a", "a"], ["b", "b"]]],
    [[], "x", [["x", "x (typed)"]]],
  ])("%j with %j stored", (list, current, options) => {
    expect(pickerOptions(list, current)).toEqual(options);
  });
});
