import { render } from 'preact';
import { html } from './components/html.js';
import { Model } from './components/Model.js';

// The stylesheet lives beside the page, served by the program itself, so the
// page works offline and no other site can restyle its controls.
const STYLESHEET = 'orlund-frontend-plumet/0.3.0/style.css';

const link = document.createElement('link');
link.rel = 'stylesheet';
link.type = 'text/css';
link.href = STYLESHEET;
document.head.appendChild(link);

const root = document.createElement('div');
root.className = 'orlund-page';
document.body.appendChild(root);
render(html`<${Model} />`, root);
