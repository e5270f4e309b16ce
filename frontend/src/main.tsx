import '@fontsource-variable/noto-sans-kr';
import '@mantine/core/styles.css';
import './shell/app.css';
import { createRoot } from 'react-dom/client';
import { Root } from './shell/Root';

createRoot(document.getElementById('root')!).render(<Root />);
