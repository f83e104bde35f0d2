// The home view: world map, addresses, status overlay and connect button,
// with the traffic stores and the user's location.
export { default as HomeView } from './HomeView.svelte';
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
