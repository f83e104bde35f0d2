declare module 'virtual:land-50m' {
  import type { EncodedLand } from './landCodec';
  const land: EncodedLand;
  export default land;
}
