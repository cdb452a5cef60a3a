'use strict';
// The audio report as sonowatch writes it: one JSON document, or the page
// that holds it.

const { ToolError } = require('./errors');
const { outputText, parseLine, quote, requireArrays } = require('./lines');

const DOCTYPE = '<!DOCTYPE html>';

// The document: a JSON object with its endpoints.
function parseDocument(chunks) {
  return requireArrays('sonowatch', parseLine(outputText(chunks), 'a report'), ['endpoints'], 'a report');
}

// The page's text, as it is.
function parsePage(chunks) {
  const text = outputText(chunks);
  if (!text.startsWith(DOCTYPE)) {
    throw new ToolError('protocol', `a report page that does not begin with ${DOCTYPE}: ${quote(text)}`);
  }
  return text;
}

module.exports = { parseDocument, parsePage };
