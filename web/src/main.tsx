import { render } from 'preact';
import { App } from './app/App';
import { loadColorGroups } from './app/colors';
import { sendStartupReads } from './app/startup';
import { warmPlacesFor } from './map/placement';
import { isMac, SYSTEM_FRAME_CLASS } from './shell/platform';
import './styles/base.css';
import './styles/frame.css';
import './styles/widgets.css';
import './styles/regions.css';
import './ui/pageWidgets.css';

// The program starts reading while the page is still being built, and the map's layout worker starts with it.
warmPlacesFor(sendStartupReads());
if (!isMac) document.documentElement.classList.add(SYSTEM_FRAME_CLASS);
loadColorGroups();
render(<App />, document.getElementById('root')!);
