// The stack's picture in its image's own values, whatever their range. vtk's image shader
// reads the image's float texture through a sampler of the default precision, which a
// fragment shader declares low: renderers that keep low and medium floats in 16 bits give
// back no value past 65,504 there (a slope-10 CT's or a PET's values draw as one flat
// grey). The sampler is declared of high precision, as the volume's is.
import type { Types } from "@cornerstonejs/core";

type ImageMapper = {
  getViewSpecificProperties(): { OpenGL?: { ShaderReplacements?: { originalValue: string }[] } } & Record<string, unknown>;
  setViewSpecificProperties(properties: Record<string, unknown>): void;
};

const SAMPLER = "uniform sampler2D texture1;";

export function keepStackPrecision(viewport: Types.IStackViewport): void {
  const actor = viewport.getDefaultActor()?.actor as unknown as { getMapper?(): ImageMapper } | undefined;
  const mapper = actor?.getMapper?.();
  if (!mapper) return;
  const properties = mapper.getViewSpecificProperties();
  const replacements = properties.OpenGL?.ShaderReplacements ?? [];
  if (replacements.some((r) => r.originalValue === SAMPLER)) return;
  const highp = { shaderType: "Fragment", originalValue: SAMPLER, replacementValue: "uniform highp sampler2D texture1;", replaceFirst: false, replaceAll: false };
  // The defaults' properties are one object shared by all mappers; this one gets its own.
  mapper.setViewSpecificProperties({ ...properties, OpenGL: { ...properties.OpenGL, ShaderReplacements: [...replacements, highp] } });
}
