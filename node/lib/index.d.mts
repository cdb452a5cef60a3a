export * from './index.js';
import * as sonoquery from './index.js';
export default sonoquery;
