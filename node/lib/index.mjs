// The same module for `import`: one implementation, so one ToolError class.
import sonoquery from './index.js';

export const { ToolError, configure, query, queryStream, listEndpoints, queryEndpoints, report, watch, watchEndpoints } = sonoquery;
export default sonoquery;
