import '@fontsource-variable/noto-sans-kr';
import '@mantine/core/styles.css';
import './shell/app.css';
import { createRoot } from 'react-dom/client';
import { withOffThreadAnswers } from './response/offThread';
import { hostCall } from './rpc/client';
import { Root } from './shell/Root';

// Large answers (a response body of megabytes) are read and parsed off the page's thread.
const rpc = withOffThreadAnswers(hostCall());
// Asked before the first render; a failure is retried by Root.
const first = rpc('get_state');
first.catch(() => undefined);
createRoot(document.getElementById('root')!).render(<Root rpc={rpc} first={first} />);
