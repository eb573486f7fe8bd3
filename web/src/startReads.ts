// The page's first import: the start-up reads leave as soon as the few modules they need are evaluated, before
// the rest of the page's script (the screens, the texts, Preact), so the program answers them meanwhile.
import { sendStartupReads } from './app/startup';

sendStartupReads();
