// An application's CommonJS module that requires the package by its name.
import sonoquery = require('sonoquery');

async function effectsOf(id: string): Promise<string[]> {
  try {
    return (await sonoquery.query(id)).active;
  } catch (error) {
    if (error instanceof sonoquery.ToolError && error.kind === 'fatal') return [];
    throw error;
  }
}

// @ts-expect-error: an endpoint ID is a string
sonoquery.watch(42);
sonoquery.watch({ default: 'multimedia' }).on('effects', (line) => line.endpoint);
sonoquery.watchEndpoints().on('endpoints', (line) => line.endpoints.length);
const page: Promise<string> = sonoquery.report({ html: true });
sonoquery.report().then((audio) => audio.endpoints.map((endpoint) => endpoint.state));

export = effectsOf;
