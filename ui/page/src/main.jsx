import React from 'react';
import { createRoot } from 'react-dom/client';
import './fonts.css';
import './panel.css';
import Panel from './ui/Panel.jsx';

window.FW_EMBED = true;

createRoot(document.getElementById('app')).render(<Panel />);
