// The home view: world map, addresses, status overlay and connect button,
// with the traffic stores and the user's location. Registers the view and
// the location's loader.
import { registerLoader } from '../daemon/loaders';
import { registerHomeView } from '../shell/slots';
import HomeView from './HomeView.svelte';
import { loadUserLocation } from './traffic';

export { HomeView };
export { default as StatusOverlay } from './StatusOverlay.svelte';
export { default as ConnectButton } from './ConnectButton.svelte';
export { default as Sparkline } from './Sparkline.svelte';
export {
  currentSpeed,
  downlink,
  history,
  loadUserLocation,
  pollTraffic,
  resetTraffic,
  uplink,
  userLocation,
  type GeoLocation,
  type Traffic,
  type TrafficSample,
} from './traffic';

registerHomeView(HomeView);
registerLoader({ name: 'loadUserLocation', on: ['connect'], run: loadUserLocation });
