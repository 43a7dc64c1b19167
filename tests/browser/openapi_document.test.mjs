// swagger/openapi.json against the OpenAPI 3 schema and against itself. That
// every route has an operation (and nothing more) is
// tests/unit/swagger_routes_test.cpp's part; that the server answers as
// documented is openapi_answers.test.mjs's.

import assert from "node:assert/strict";
import { test } from "node:test";

import { Validator } from "@seriousme/openapi-schema-validator";

import { SchemaChecker, readDocument, resolvedDocument } from "./support/document.mjs";

test("openapi.json is a valid OpenAPI 3 document", async () => {
  const validator = new Validator();
  const result = await validator.validate(readDocument());
  assert.deepEqual(result.errors ?? [], [], "schema violations");
  assert.equal(result.valid, true);
  assert.match(validator.version, /^3\./);
});

test("every $ref of openapi.json resolves", async () => {
  const resolved = await resolvedDocument();
  assert.ok(!JSON.stringify(resolved).includes('"$ref"'), "unresolved $ref left");
});

// The validator is only as good as its sharpest check: it must refuse
// documents that the page would show wrongly.
test("the validator refuses a broken document", async (t) => {
  const cases = {
    "response without description": (doc) => {
      delete doc.paths["/v1/s/"].get.responses["200"].description;
    },
    "unknown parameter location": (doc) => {
      doc.components.parameters.table.in = "body";
    },
    "security scheme in an unknown place": (doc) => {
      doc.components.securitySchemes.session.in = "session";
    },
  };
  for (const [name, breakIt] of Object.entries(cases)) {
    await t.test(name, async () => {
      const doc = readDocument();
      breakIt(doc);
      const result = await new Validator().validate(doc);
      assert.equal(result.valid, false);
    });
  }
});

// Every example shown on the page is an answer or a body the service really
// takes or gives, so it must fit the schema beside it.
test("every example fits its schema", async () => {
  const doc = await resolvedDocument();
  const checker = new SchemaChecker();

  const checked = [];
  const check = (where, schema, value) => {
    const problem = checker.problem(schema, value);
    assert.equal(problem, "", `${where}: ${JSON.stringify(value)} does not fit`);
    checked.push(where);
  };
  const checkMedia = (where, content) => {
    for (const [type, media] of Object.entries(content ?? {})) {
      if (!media.schema) continue;
      if ("example" in media) check(`${where} ${type}`, media.schema, media.example);
      for (const [name, ex] of Object.entries(media.examples ?? {})) {
        check(`${where} ${type} (${name})`, media.schema, ex.value);
      }
    }
  };

  for (const [p, item] of Object.entries(doc.paths)) {
    for (const [method, op] of Object.entries(item)) {
      if (method === "parameters") continue;
      const where = `${method.toUpperCase()} ${p}`;
      for (const param of [...(item.parameters ?? []), ...(op.parameters ?? [])]) {
        if ("example" in param) check(`${where} parameter ${param.name}`, param.schema, param.example);
      }
      checkMedia(`${where} body`, op.requestBody?.content);
      for (const [status, response] of Object.entries(op.responses)) {
        checkMedia(`${where} ${status}`, response.content);
      }
    }
  }
  assert.ok(checked.length > 40, `only ${checked.length} examples checked`);
});
