import '@fontsource-variable/noto-sans-kr';
import '@mantine/core/styles.css';
import './shell/app.css';
import { createRoot } from 'react-dom/client';
import { hostCall } from './rpc/client';
import { Root } from './shell/Root';

const rpc = hostCall();
// Asked before the first render; a failure is retried by Root.
const first = rpc('get_state');
first.catch(() => undefined);
createRoot(document.getElementById('root')!).render(<Root rpc={rpc} first={first} />);
