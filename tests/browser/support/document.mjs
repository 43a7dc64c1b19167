// swagger/openapi.json as the tests read it.

import fs from "node:fs";
import path from "node:path";

import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";

import { sourceDir } from "./korvo.mjs";

export const documentPath = () => path.join(sourceDir(), "swagger", "openapi.json");

export function readDocument() {
  return JSON.parse(fs.readFileSync(documentPath(), "utf8"));
}

// The document with every $ref replaced by what it names; throws when the
// document is invalid or a reference names nothing.
export async function resolvedDocument() {
  const validator = new Validator();
  const result = await validator.validate(readDocument());
  if (!result.valid) throw new Error(`openapi.json: ${JSON.stringify(result.errors)}`);
  return validator.resolveRefs();
}

// "METHOD /path" of every operation.
export function operationKeys(doc) {
  const keys = [];
  for (const [p, item] of Object.entries(doc.paths)) {
    for (const method of Object.keys(item)) {
      if (method !== "parameters") keys.push(`${method.toUpperCase()} ${p}`);
    }
  }
  return keys.sort();
}

export function operation(doc, key) {
  const [method, p] = key.split(" ");
  return doc.paths[p]?.[method.toLowerCase()];
}

// Checks values against the document's schemas (JSON Schema 2020-12, as
// OpenAPI 3.1 uses it). OpenAPI's own keywords such as "example" are let be.
export class SchemaChecker {
  constructor() {
    this.ajv = new Ajv2020({ strict: false });
  }

  // "" when value fits schema, else why not.
  problem(schema, value) {
    const validate = this.ajv.compile(schema);
    return validate(value) ? "" : this.ajv.errorsText(validate.errors);
  }
}
